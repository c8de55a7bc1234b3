// The catalogue's manifests as constant tables, built during compilation; what the catalogue answers and what
// an application resolves its grant from.
#pragma once

#include "permissions/detail/build.hpp"

namespace tw::permissions::detail {

inline constexpr Sizes kSizes = measure(build_catalogue());
inline constexpr Frozen<kSizes> kFrozen = freeze<kSizes>(build_catalogue());
inline constexpr auto kTexts = make_texts(kFrozen);
inline constexpr auto kPermissions = make_permissions(kFrozen, kTexts);
inline constexpr auto kSets = make_sets(kFrozen, kTexts);
inline constexpr auto kManifestsTable = make_manifests(kFrozen, kTexts, kPermissions, kSets);

}  // namespace tw::permissions::detail
