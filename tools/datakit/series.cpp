// The default points series: "Veviredoze Cup", one round of three motos on
// the default track against nine robots, round points on the last moto.
#include "tools/datakit/datakit_local.h"

namespace datakit {
namespace {
// Points by finishing position, 40 values each (the rest score nothing).
const int MOTO_POINTS[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const int ROUND_POINTS[20] = {50, 44, 40, 36, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2};
const int ROBOTS[] = {21, 33, 38, 45, 52, 67, 74, 86, 99};

std::string table(const int (&first)[20], bool used) {
    std::string out;
    for (int k = 0; k < 40; ++k) out += string_printf("%d%s", used && k < 20 ? first[k] : 0, k % 20 == 19 ? "\n" : " ");
    return out;
}
}  // namespace

void add_series(FileTree& tree) {
    std::string out = string_printf("\"Veviredoze Cup\" %d Amateur\n", int(std::size(ROBOTS)));
    for (int n : ROBOTS) out += string_printf("%d ", n);
    out += "\n3\n";
    for (int moto = 1; moto <= 3; ++moto) {
        out += string_printf("\"Moto %d\" veviredoze 0 2\n", moto);
        out += table(MOTO_POINTS, true);
        out += table(ROUND_POINTS, moto == 3);
    }
    tree["veviredoze_cup.series"] = out;
}

}  // namespace datakit
