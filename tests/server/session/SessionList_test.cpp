#include "server/session/SessionList.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using sarv::Session;
using sarv::SessionList;

// The stream thread hands each block to the streaming sessions in the order
// a std::set of their pointers kept them, and Init, Uninit and leave change
// the set as one: a list put through the same inserts and erases (repeats
// and absent sessions among them) answers and walks as the set does.
TEST(SessionList, AnswersAndWalksAsASetOfThePointers) {
    // Addresses out of order, as sessions come from the heap.
    std::vector<char> arena(64);
    std::vector<Session*> sessions;
    for (int k : {40, 3, 17, 60, 8, 25, 0, 33}) sessions.push_back(reinterpret_cast<Session*>(&arena[k]));
    std::mt19937 rng(5);
    std::set<Session*> reference;
    SessionList list;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        Session* s = sessions[rng() % sessions.size()];
        switch (rng() % 5) {
            case 0:
            case 1:
                EXPECT_EQ(list.insert(s), reference.insert(s).second);
                break;
            case 2:
            case 3:
                EXPECT_EQ(list.erase(s), reference.erase(s));
                break;
            default:
                if (rng() % 8 == 0) {
                    list.clear();
                    reference.clear();
                }
        }
        EXPECT_EQ(list.count(s), reference.count(s));
        EXPECT_EQ(list.size(), reference.size());
        EXPECT_EQ(list.empty(), reference.empty());
        ASSERT_EQ(std::vector<Session*>(list.begin(), list.end()),
                  std::vector<Session*>(reference.begin(), reference.end()));
    }
}

}  // namespace
