/*
 * Keeps a count of admitted sessions per origin and turns newcomers away at the limits. admit
 * checks and counts under one hold of the lock, so two sessions arriving together cannot both take
 * the last place. Each successful admit needs one release with the same origin; a refused session
 * was not counted and must not be released.
 */
#include "server/access/Admission.h"

namespace sarv {

bool Admission::admit(Origin origin, bool tokenHolder, std::string* error) {
    std::lock_guard<std::mutex> guard(lock);
    int& count = admitted[originIndex(origin)];
    // Token holders skip the limits but are still counted, so a total can pass its limit: with
    // maxUsers 5 and 5 admitted, a holder makes it 6, and the next ordinary session is refused
    // with "6 of 5 users".
    if (!tokenHolder) {
        const int total = admitted[0] + admitted[1];
        if (maxUsers > 0 && total >= maxUsers) {
            if (error) {
                *error = "server full: " + std::to_string(total) + " of " + std::to_string(maxUsers) +
                         " users";
            }
            return false;
        }
        const int limit = origin == Origin::Lan ? lanMaxUsers : tunnelMaxUsers;
        if (limit > 0 && count >= limit) {
            if (error) {
                *error = "server full: " + std::to_string(count) + " of " + std::to_string(limit) +
                         " users " + (origin == Origin::Lan ? "from this network" : "from the internet");
            }
            return false;
        }
    }
    ++count;
    return true;
}

void Admission::release(Origin origin) {
    std::lock_guard<std::mutex> guard(lock);
    int& count = admitted[originIndex(origin)];
    if (count > 0) --count;
}

std::string Admission::usersJson() {
    std::lock_guard<std::mutex> guard(lock);
    return "{\"connected\":" + std::to_string(admitted[0] + admitted[1]) +
           ",\"lan\":" + std::to_string(admitted[0]) + ",\"tunnel\":" + std::to_string(admitted[1]) +
           ",\"max_users\":" + std::to_string(maxUsers) +
           ",\"lan_max_users\":" + std::to_string(lanMaxUsers) +
           ",\"tunnel_max_users\":" + std::to_string(tunnelMaxUsers) + "}";
}

}  // namespace sarv
