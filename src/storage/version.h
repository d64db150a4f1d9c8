// The build's version, as project() in the top CMakeLists.txt sets it: what --version,
// --status and the heartbeat say, so none of them can fall behind a release.
#pragma once

#include <string_view>

namespace velmir::storage {

std::string_view build_version();

}  // namespace velmir::storage
