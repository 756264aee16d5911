// The page storage of one table file; see VdbFileStorage.h.
#include "storage/VdbFileStorage.h"

#include "base/VdbErrorCodes.h"

namespace vdb {

// Only keeps the references, the name and the session handle; no client storage exists until Open
// or Create succeeds.
TVdbFileStorage::TVdbFileStorage(TVdbPageManager& pageManager, TvuFileSystem& fs, std::u16string fileName,
                                 std::int32_t clientHdl)
    : FPageManager(pageManager), FFileSystem(fs), FFileName(std::move(fileName)), FClientHdl(clientHdl) {}

TVdbFileStorage::~TVdbFileStorage() { CloseQuietly(); }

// Every client is given the file name, the page size and the current deep-flush flag, so a storage
// opened after SetDeepFlush already has the setting.
std::unique_ptr<TVdbClientStorage> TVdbFileStorage::NewClient(std::int32_t pageSize) const {
  auto client = std::make_unique<TVdbClientStorage>(FPageManager, nullptr, FClientHdl, FFileSystem);
  client->SetName(FFileName);
  client->SetPageSize(pageSize);
  client->SetDeepFlush(FDeepFlush);
  return client;
}

// The sites are released before the old client is closed because they are sites of that client;
// the old client's close is not wrapped, so its page-manager failure propagates untranslated.
void TVdbFileStorage::Open(std::int32_t pageSize, bool readOnly, bool exclusive) {
  FHeaderPage.reset();
  FPage.reset();
  if (FStorage) FStorage->Close();
  FStorage = NewClient(pageSize);
  try {
    FStorage->Open(readOnly, exclusive);
  } catch (const EVdbPMStorageNotFound&) {
    FStorage.reset();
    RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
  } catch (const EVdbPMStorageAccessDenied&) {
    FStorage.reset();
    RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
  } catch (const EVdbPageManager& e) {
    FStorage.reset();
    throw e.ToEngineError(FFileName);
  }
  // The site is made and FReadOnly set only after a successful open, so a failed open keeps the
  // earlier ReadOnly value.
  FPage = FStorage->CreatePageSite();
  FReadOnly = readOnly;
}

void TVdbFileStorage::Create(std::int32_t pageSize, bool exclusive) {
  FHeaderPage.reset();
  FStorage = NewClient(pageSize);
  try {
    FStorage->NewStorage(exclusive);
  } catch (const EVdbPageManager&) {
    FStorage.reset();
    RaiseEngineError(errCreateFileDenied, {FFileName});
  }
  FPage = FStorage->CreatePageSite();
  FReadOnly = false;
}

// Moving the storage out first leaves FStorage empty even when closing throws, so the destructor's
// CloseQuietly has nothing left to close.
void TVdbFileStorage::Close() {
  FHeaderPage.reset();
  FPage.reset();
  if (!FStorage) return;
  auto storage = std::move(FStorage);
  try {
    storage->Close();
  } catch (const EVdbPageManager&) {
    RaiseEngineError(errFileClose, {FFileName});
  }
}

void TVdbFileStorage::CloseQuietly() noexcept {
  FHeaderPage.reset();
  FPage.reset();
  if (FStorage) {
    try {
      FStorage->Close();
    } catch (...) {
      // The storage is released anyway; the caller is already reporting the first error.
    }
    FStorage.reset();
  }
}

void TVdbFileStorage::Drop() noexcept {
  FHeaderPage.reset();
  FPage.reset();
  FStorage.reset();
}

// The flag is kept for clients made later by NewClient as well as passed to the current one.
void TVdbFileStorage::SetDeepFlush(bool value) noexcept {
  FDeepFlush = value;
  if (FStorage) FStorage->SetDeepFlush(value);
}

void TVdbFileStorage::Flush() {
  if (!IsOpen() || FReadOnly) return;
  Guarded(errFileWrite, [&] { FStorage->Flush(); });
}

}  // namespace vdb
