// The worker's privileges, given up in a child: no capability left, and none to gain.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "ConfineLinux.h"
#include "InChild.h"

namespace {

// Asks the kernel directly for the calling process's capability sets and flattens them into text,
// so that a child which has given up its privileges can report what it still holds as one string.
std::string Capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return "unknown";
    }
    std::string held;
    for (const auto& word : data) {
        held += std::to_string(word.effective) + " " + std::to_string(word.permitted) + " " +
                std::to_string(word.inheritable) + " ";
    }
    return held;
}

TEST(PrivilegesTest, NoCapabilityLeftAndNoneToGain) {
    const ChildEnd end = InChild([](int said) {
        DropCapabilities();
        const bool forbidden = ForbidNewPrivileges();
        Say(said, Capabilities() + (forbidden ? "forbidden " : "allowed ") +
                      std::to_string(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)));
    });
    // Version 3 splits each set into two 32-bit words, so the six zeros are effective, permitted
    // and inheritable, twice over; the closing 1 is the kernel's own answer.
    EXPECT_EQ(end.said, "0 0 0 0 0 0 forbidden 1");
}

}  // namespace
