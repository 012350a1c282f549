// datakit: writes the default data tree (tracks, part shapes, pictures) into
// the data folder given on the command line. Files whose bytes are already
// there are left alone, so a rebuild touches nothing.
#include "tools/datakit/datakit_local.h"

#include "common/common.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // "--icons FOLDER": the program's icons, which are no part of the data tree.
    bool icons = argc == 3 && std::string(argv[1]) == "--icons";
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: datakit <data folder>\n       datakit --icons <folder>\n");
        return 2;
    }
    set_console_sink([](const char* text) { std::fputs(text, stderr); });
    datakit::FileTree tree = icons ? datakit::icon_tree() : datakit::build_data_tree();
    const char* folder = argv[argc - 1];
    int written = datakit::write_tree(tree, folder);
    if (written < 0) return 1;
    if (written > 0) std::printf("datakit: %d of %zu files written to %s\n", written, tree.size(), folder);
    return 0;
}
