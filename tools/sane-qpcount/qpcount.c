/* A SANE backend that counts and holds device listings; see CMakeLists.txt. */
#include <fcntl.h>
#include <sane/sane.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* SANE device lists end with a NULL pointer, so this is an empty list. Being static, it stays
   valid after get_devices has returned. */
static const SANE_Device* no_devices[] = {NULL};

/* Does nothing when the variable is unset or empty. A log that can't be opened is ignored too, so
   logging never changes the status of the listing. */
static void record_listing(void) {
  const char* log = getenv("QP_SANE_COUNT_LOG");
  if (!log || !*log) return;
  /* O_APPEND puts each line at the current end of the file, so several processes can share one
     log. */
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  static const char line[] = "get_devices\n";
  /* sizeof counts the closing NUL: 13 - 1 = 12 bytes are written. */
  ssize_t written = write(fd, line, sizeof line - 1);
  (void)written;
  close(fd);
}

/* Waits while the named file exists. The loop gives up after 6000 pauses of 10 ms, about a minute,
   so a forgotten file can't block a listing for ever. */
static void hold_listing(void) {
  const char* hold = getenv("QP_SANE_COUNT_HOLD");
  if (!hold || !*hold) return;
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && access(hold, F_OK) == 0; ++i) nanosleep(&pause, NULL);
}

SANE_Status sane_qpcount_init(SANE_Int* version, SANE_Auth_Callback authorize) {
  (void)authorize;
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

void sane_qpcount_exit(void) {}

SANE_Status sane_qpcount_get_devices(const SANE_Device*** list, SANE_Bool local_only) {
  (void)local_only;
  /* Recorded before the wait, so the log already shows a listing that is still held. */
  record_listing();
  hold_listing();
  *list = no_devices;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_qpcount_open(SANE_String_Const name, SANE_Handle* handle) {
  (void)name;
  (void)handle;
  return SANE_STATUS_INVAL;
}

void sane_qpcount_close(SANE_Handle handle) { (void)handle; }

const SANE_Option_Descriptor* sane_qpcount_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  (void)handle;
  (void)option;
  return NULL;
}

SANE_Status sane_qpcount_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                        void* value, SANE_Int* info) {
  (void)handle;
  (void)option;
  (void)action;
  (void)value;
  (void)info;
  return SANE_STATUS_INVAL;
}

SANE_Status sane_qpcount_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  (void)handle;
  (void)params;
  return SANE_STATUS_INVAL;
}

SANE_Status sane_qpcount_start(SANE_Handle handle) {
  (void)handle;
  return SANE_STATUS_INVAL;
}

SANE_Status sane_qpcount_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
  (void)handle;
  (void)data;
  (void)max_length;
  /* End of data comes with a zero length, so the caller takes no bytes from its buffer. */
  if (length) *length = 0;
  return SANE_STATUS_EOF;
}

void sane_qpcount_cancel(SANE_Handle handle) { (void)handle; }

SANE_Status sane_qpcount_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  (void)handle;
  (void)non_blocking;
  return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_qpcount_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  (void)handle;
  (void)fd;
  return SANE_STATUS_UNSUPPORTED;
}
