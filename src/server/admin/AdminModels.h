// The receiver models the admin page knows by hardware code: the name its
// script uses for a code and the name it shows. The page's script gets both
// from this table, so no code is written twice.
#pragma once

#include <cstddef>
#include <string>

namespace sarv {

struct AdminModel {
    int hwVer;           // the hardware-version code of the receiver API
    const char* key;     // the script's name for it: HW.<key>
    const char* label;   // what the page shows
};

// The table, in the receiver API's order of codes.
const AdminModel* adminModels(std::size_t* count);

// The script line that defines both objects of the page's script:
// const HW = {"RSP1":1,...}, MODELS = {"1":"RSP1",...};
std::string adminModelsScript();

}  // namespace sarv
