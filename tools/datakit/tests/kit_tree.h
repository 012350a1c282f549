// The kit's whole data tree, built once for the whole test program.
#pragma once

#include "tools/datakit/datakit_local.h"

inline const datakit::FileTree& kit_tree() {
    static const datakit::FileTree tree = datakit::build_data_tree();
    return tree;
}
