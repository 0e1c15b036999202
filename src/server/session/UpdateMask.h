// Which switch bits of an Update a receiver model may receive. Every driver
// runs every model's controls, so a foreign bit (another model's bias-T or
// antenna control) would rewrite this receiver's switches from fields that
// mean nothing for it.
#pragma once

#include <cstdint>

namespace sarv {

struct UpdateBits {
    uint32_t reason = 0;
    uint32_t ext1 = 0;
};

// The reason and ext1 bits the receiver of this hardware version takes.
UpdateBits allowedUpdateBits(int hwVer);

// The page's bits with the foreign ones cleared.
UpdateBits maskUpdateBits(int hwVer, uint32_t reason, uint32_t ext1);

}  // namespace sarv
