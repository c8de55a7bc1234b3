// The accessibility layer through which other programs' controls can be read; the meeting detector uses it to
// read the names of a browser window's tabs. On Windows it is UI Automation over COM.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace tw::platform {

// The automation object together with a search for tab items, valid on the thread that created it.
class TabSearch {
  public:
    virtual ~TabSearch() = default;
    // The names of the tab items anywhere under the window, in the order the layer returns them; none when
    // the window's element or its list of tabs cannot be obtained. A tab whose name cannot be read is left
    // out.
    virtual std::optional<std::vector<std::u16string>> tab_names(WindowHandle window) = 0;
};

class Automation {
  public:
    virtual ~Automation() = default;
    // Prepares the layer on the calling thread; true when it succeeded, and then the same thread balances it
    // with `release` once its searches are gone.
    virtual bool initialize() = 0;
    virtual void release() = 0;
    // The automation object with its tab search; null when either cannot be created.
    virtual std::unique_ptr<TabSearch> create_tab_search() = 0;
};

}  // namespace tw::platform
