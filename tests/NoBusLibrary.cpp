// A library named as the bus library but without its functions: the tool loading it must go
// on without the disk service.
extern "C" int zuv_no_bus_library() {
  return 0;
}
