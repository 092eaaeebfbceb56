/* Unicorn 2.0.1 starts each engine's table of translated blocks (QEMU's
 * qht) sized for 32768 of them, 512 KiB that it clears at once: 128 page
 * faults, a tenth of a short run's time. The demo translates some two
 * hundred blocks, and the table grows by itself when it fills (the resizing
 * mode Unicorn asks for), so it starts at 1024 here. The programs link with
 * --wrap=qht_init, which sends Unicorn's call through this function; the
 * arguments are those of QEMU's qht_init, as Unicorn 2.0.1's archive calls
 * it. */
#include <stddef.h>

struct qht;
typedef void (*QhtCompare)(void);

enum { kQhtAutoResize = 1, kFirstEntries = 1024 };

void __real_qht_init(struct qht *table, QhtCompare compare, size_t entries, unsigned int mode);
void __wrap_qht_init(struct qht *table, QhtCompare compare, size_t entries, unsigned int mode);

void __wrap_qht_init(struct qht *table, QhtCompare compare, size_t entries, unsigned int mode)
{
    if ((mode & kQhtAutoResize) && entries > kFirstEntries) entries = kFirstEntries;
    __real_qht_init(table, compare, entries, mode);
}
