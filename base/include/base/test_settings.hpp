// The run-time test settings: environment variables that point a run at the tests' stand-ins (the update
// endpoint and key, the speech model's address and digest, the web views' proxy and extra certificate, the
// updater's trust of SSL_CERT_FILE). Only a build configured with TW_TEST_SETTINGS (the tests' builds) reads
// them; the release build that scripts/package packs compiles them out, and the program packed from a tests'
// tree refuses them before anything runs (`refuse_test_settings`), so an installed program never trusts
// another key, another update host or another certificate because of its environment.
#pragma once

#include <optional>
#include <string>

namespace tw {

// Whether this process honours the test settings.
bool test_settings_honoured();

// From now on no test setting is honoured; called first thing by the program that goes into the package.
void refuse_test_settings();

// The variable's value when it is set and not empty, and the test settings are honoured; nothing otherwise.
std::optional<std::string> test_setting(const char* name);

}  // namespace tw
