#include "storage/version.h"

namespace velmir::storage {

std::string_view build_version() { return VELMIR_VERSION; }

}  // namespace velmir::storage
