// The compiled-in catalogue of the framework's command groups and plug-ins.
#include "permissions/catalogue.hpp"

#include "permissions/detail/catalogue_table.hpp"

namespace tw::permissions {

std::span<const Manifest> catalogue() noexcept {
    return detail::kManifestsTable;
}

}  // namespace tw::permissions
