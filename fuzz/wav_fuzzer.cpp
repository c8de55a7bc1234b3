// Any file given to the WAV reader: opened or refused, then read to the end of its data or to a read failure.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "recording/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ::memfd_create("wav-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    auto reader = tw::recording::WavReader::open("/proc/self/fd/" + std::to_string(fd));
    if (reader) {
        // Alternate the two ways of reading; each sample consumes at least two bytes of the file.
        std::array<int16_t, 64> block{};
        for (size_t round = 0; round <= size; ++round) {
            auto one = reader->next_sample();
            if (!one || !*one) break;
            auto n = reader->read_samples(block);
            if (!n || *n == 0) break;
        }
    }
    ::close(fd);
    return 0;
}
