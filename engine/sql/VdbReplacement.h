// The replacement of a cursor's search and replace in VidoraSQL: one or more assignments
// "column = expression" separated by commas, as in the SET list of UPDATE. The expressions
// read the record's columns as they were before the first assignment.
//
// Threads: stateless; any thread may use the one instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "session/VdbCursorReplace.h"

namespace vdb {

class TVdbSqlReplacementCompiler final : public IVdbReplacementCompiler {
 public:
  std::unique_ptr<IVdbReplacement> CompileReplacement(const TVdbRelation& relation, std::u16string_view text,
                                                      std::uint16_t mode) const override;
};

// The process's replacement compiler (stateless).
const TVdbSqlReplacementCompiler& VdbSqlReplacementCompiler() noexcept;

// Whether `text` is written in VidoraPL: its first character other than a blank is "@".
bool VdbIsVidoraPLText(std::u16string_view text) noexcept;

}  // namespace vdb
