// The application's identity, shared by the configuration, the data folder and the credential store.
#pragma once

namespace tw::config {

inline constexpr const char* kProductName = "Tallowick AI";
inline constexpr const char* kVersion = "1.0.6";
inline constexpr const char* kIdentifier = "org.tallowick.desktop";
inline constexpr const char* kPackageName = "tallowick-desktop";
inline constexpr const char* kDeepLinkScheme = "tallowick";

}  // namespace tw::config
