/*
 * The result type shared by every module: 0 is success, each module owns a
 * block of one hundred codes (group number times 100).
 */
#ifndef VRL_COMMON_H_
#define VRL_COMMON_H_

#include <stdint.h>

typedef int32_t status_t;

#define MAKE_STATUS(group, code) ((((group) * 100) + (code)))

enum _status_groups
{
    kStatusGroup_Generic = 0,
    kStatusGroup_LPUART = 13,
    kStatusGroup_HAL_UART = 122,
    kStatusGroup_SERIALMANAGER = 136,
};

enum _generic_status
{
    kStatus_Success = MAKE_STATUS(kStatusGroup_Generic, 0),
    kStatus_Fail = MAKE_STATUS(kStatusGroup_Generic, 1),
    kStatus_ReadOnly = MAKE_STATUS(kStatusGroup_Generic, 2),
    kStatus_OutOfRange = MAKE_STATUS(kStatusGroup_Generic, 3),
    kStatus_InvalidArgument = MAKE_STATUS(kStatusGroup_Generic, 4),
    kStatus_Timeout = MAKE_STATUS(kStatusGroup_Generic, 5),
    kStatus_NoTransferInProgress = MAKE_STATUS(kStatusGroup_Generic, 6),
};

#endif /* VRL_COMMON_H_ */
