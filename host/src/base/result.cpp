/*
 * Folds errno values, many to one, into DOS error codes; SysError keeps the errno beside the code,
 * since the code alone no longer tells, say, EROFS from EEXIST.
 */
#include "host/result.h"

#include <cerrno>

namespace host {

int DosCodeForErrno(int err) {
    switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case ENODEV:
    case ENXIO: return kDosInvalidDrive;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EIO: return kDosReadFault;
    // EINVAL, which a seek beyond off_t's range reports, is among those ending here.
    default: return kDosGeneralFailure;
    }
}

Error SysError(const char* call, int err) { return Error{call, err, DosCodeForErrno(err)}; }

}  // namespace host
