/* A program linked with -static starts with crtbeginT.o, which registers the
 * whole .eh_frame with libgcc's unwinder; the first exception thrown then
 * sorts every frame description of the program (1.5 ms for tdr71x-sim, more
 * than the rest of a --version). Linked with --eh-frame-hdr and with these
 * two taking crtbeginT's calls (--wrap), nothing is registered and the
 * unwinder looks frames up in the sorted table the linker wrote, through
 * dl_iterate_phdr, as in a dynamically linked program. */
struct object;

void __wrap___register_frame_info(const void *begin, struct object *object);
void *__wrap___deregister_frame_info(const void *begin);

void __wrap___register_frame_info(const void *begin, struct object *object)
{
    (void)begin;
    (void)object;
}

void *__wrap___deregister_frame_info(const void *begin)
{
    (void)begin;
    return 0;
}
