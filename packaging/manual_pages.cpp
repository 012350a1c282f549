// manual_pages: writes rutline.6, rutline-sim.6 and rutline-server.6 into
// the folder given, each from its program's own option table, so a page
// can never list an option its program does not take.
#include "app/options.h"
#include "tools/server/server.h"
#include "tools/sim/sim.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: manual_pages <folder>\n");
        return 2;
    }
    for (const ProgramManual* m : {&game_manual(), &sim_manual(), &server_manual()}) {
        std::string path = std::string(argv[1]) + "/" + m->name + ".6";
        std::ofstream out(path, std::ios::binary);
        out << manual_page(*m);
        if (!out.flush()) {
            std::fprintf(stderr, "manual_pages: can't write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
