// The database component's table check: the engine checks the table and keeps the findings
// in a temporary relation, which the result table then opens by its name.
#include "VdbDatabase.h"
#include "VdbTable.h"

namespace vdbds {

void TVdbDatabase::Check(TVdbTable& checkTable, TVdbTable& resultTable) {
  CheckConnected();
  constexpr std::u16string_view kContext = u"Checking database";
  if (!checkTable.Active()) checkTable.Open();
  // Closing a result table lets the engine drop every temporary relation nobody reads, so
  // an earlier result goes before the new one is made.
  if (resultTable.Active()) resultTable.Close();
  const std::int16_t rltn = FCalls.TableGetRltnHdl(checkTable.Handle());
  Check(kContext, rltn);
  const std::int16_t result = FCalls.SessCheckTable(FSessionHdl, rltn);
  Check(kContext, result);
  std::u16string name;
  Check(kContext, FCalls.RltnGetName(result, name, false));
  resultTable.SetDatabaseName(DatabaseName());
  resultTable.SetTableName(name);
  resultTable.Open();
}

}  // namespace vdbds
