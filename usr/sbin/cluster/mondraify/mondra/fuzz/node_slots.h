// The fuzz targets' node: the input as one node's result of each collector
// a reader reads.
#ifndef MONDRA_FUZZ_NODE_SLOTS_H
#define MONDRA_FUZZ_NODE_SLOTS_H

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "mondra_data.h"

// Copies in into node's result of each collector id; false when memory is
// short.  mondra_free_node_data frees the copies.
inline bool mondra_fuzz_fill(node_data *node, std::initializer_list<int> ids, const std::string &in) {
    for (int id : ids) {
        ::data *slot = node->retdata[id - 1];
        slot->data_p = static_cast<char *>(std::malloc(in.size() + 1));
        if (slot->data_p == nullptr) return false;
        std::memcpy(slot->data_p, in.data(), in.size());
        slot->size = static_cast<unsigned>(in.size());
    }
    return true;
}

#endif
