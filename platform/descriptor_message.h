// One descriptor carried by an AF_UNIX message (SCM_RIGHTS): what the instance socket's
// requests and the helper process's packets share. Inside platform/ only.
#pragma once

#include <cstring>
#include <sys/socket.h>

namespace platform {

// Room for the control part of a message that carries one descriptor.
struct DescriptorControl {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))] = {};
};

// Makes `message` carry `fd` (nothing when fd is -1).
inline void attachDescriptor(msghdr& message, DescriptorControl& control, int fd) {
    if (fd < 0) return;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
}

// Prepares `message` to receive a descriptor into `control`.
inline void expectDescriptor(msghdr& message, DescriptorControl& control) {
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
}

// The descriptor a received message carried, or -1.
inline int carriedDescriptor(msghdr& message) {
    int fd = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    }
    return fd;
}

}  // namespace platform
