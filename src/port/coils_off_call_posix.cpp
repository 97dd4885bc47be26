/*
 * Turns a CoilsOffCall into the one system call its kind names, made on the fd argument and not on
 * call.fd, so that a copied descriptor works.
 */
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "port/coils_off_call.h"

namespace keldravost {

bool performCoilsOffCall(const CoilsOffCall& call, int fd) noexcept {
    unsigned char byte = call.byte;
    switch (call.kind) {
        case CoilsOffCall::Kind::WriteAt:
            return ::pwrite(fd, &byte, 1, static_cast<off_t>(call.offset)) == 1;
        case CoilsOffCall::Kind::Write:
            return ::write(fd, &byte, 1) == 1;
        case CoilsOffCall::Kind::ParportData:
            return ::ioctl(fd, PPWDATA, &byte) == 0;
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return false;
}

}  // namespace keldravost
