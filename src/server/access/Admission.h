// Admitted sessions per origin, counted against the user limits.
#pragma once

#include <mutex>
#include <string>

#include "server/access/Origin.h"

namespace sarv {

struct Admission {
    std::mutex lock;  // guards everything below
    int maxUsers = 0;        // this network and the tunnel together; 0 no limit
    int lanMaxUsers = 0;     // 0 no limit
    int tunnelMaxUsers = 5;  // 0 no limit
    int admitted[kOriginCount] = {0, 0};

    // Counts a session in. A token holder is always admitted; otherwise the
    // total and then the origin's limit apply, and a refusal says why in *error.
    bool admit(Origin origin, bool tokenHolder, std::string* error);
    // Counts an admitted session out; never below 0.
    void release(Origin origin);
    // {"connected":..,"lan":..,"tunnel":..,"max_users":..,"lan_max_users":..,"tunnel_max_users":..}
    std::string usersJson();
};

}  // namespace sarv
