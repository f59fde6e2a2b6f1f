// The collector table; its rows come with the collection exchange.
#include "mondra_collectors.h"

extern "C" {

collector_struct mondra_collectors[] = {
    {0, COLLECTOR_TYPE_END, {0, nullptr}, nullptr, {}, nullptr},
};

}  // extern "C"
