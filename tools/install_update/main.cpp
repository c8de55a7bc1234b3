// install-update FILE VERSION SIGNATURE: see install_update.hpp. Run as the administrator through pkexec.
#include <sys/stat.h>

#include <cstdio>

#include "install_update.hpp"

int main(int argc, char** argv) {
    // What apt-get and the packages' scripts make is for everybody to read, whatever umask the caller had.
    ::umask(022);
    if (argc != 4) {
        std::fprintf(stderr, "usage: install-update FILE VERSION SIGNATURE\n");
        return tw::install_update::kUsage;
    }
    tw::install_update::Options options;
    options.pubkey = TW_UPDATER_PUBKEY;
    auto outcome = tw::install_update::install(options, {argv[1], argv[2], argv[3]});
    std::fprintf(outcome.status == 0 ? stdout : stderr, "install-update: %s\n", outcome.message.c_str());
    return outcome.status;
}
