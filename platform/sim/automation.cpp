#include "sim/automation.hpp"

namespace tw::platform::sim {

class SimAutomation::Search final : public TabSearch {
  public:
    explicit Search(SimAutomation& owner) : owner_(owner) { ++owner_.alive_; }
    ~Search() override { --owner_.alive_; }
    std::optional<std::vector<std::u16string>> tab_names(WindowHandle window) override {
        return owner_.windows_->tabs(window);
    }

  private:
    SimAutomation& owner_;
};

bool SimAutomation::initialize() {
    ++initializations_;
    return true;
}

void SimAutomation::release() {
    ++releases_;
}

std::unique_ptr<TabSearch> SimAutomation::create_tab_search() {
    if (fails_) return nullptr;
    ++created_;
    return std::make_unique<Search>(*this);
}

void read_window_tabs(Fields& fields, SimWindow& window) {
    const json* v = fields.find("tabs");
    if (!v) return;
    bool ok = v->is_array();
    for (size_t i = 0; ok && i < v->size(); ++i) ok = (*v)[i].is_string();
    if (!ok) return fields.fail(".tabs must be an array of strings");
    window.tabs.clear();
    for (const auto& name : *v) window.tabs.push_back(to_utf16(name.get<std::string>()));
}

}  // namespace tw::platform::sim
