// tw_embed_assets FOLDER NAME OUTPUT.cpp
// Writes the C++ source of an embedded asset table of every file under FOLDER, defining
// `const tw::assets::AssetTable& tw::assets::NAME_table()`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "embed_core.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tw_embed_assets FOLDER NAME OUTPUT.cpp\n");
        return 2;
    }
    const std::filesystem::path output = argv[3];
    auto source = tw::embed_assets::generate_table_source(argv[1], argv[2]);
    if (!source) {
        std::fprintf(stderr, "tw_embed_assets: %s\n", source.error().c_str());
        return 1;
    }
    // Written beside the output and renamed, so an interrupted run never leaves half a table.
    const std::filesystem::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(source->data(), static_cast<std::streamsize>(source->size()));
        if (!out.flush()) {
            std::fprintf(stderr, "tw_embed_assets: cannot write %s\n", partial.string().c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, output, ec);
    if (ec) {
        std::fprintf(stderr, "tw_embed_assets: cannot write %s: %s\n", output.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
