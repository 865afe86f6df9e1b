// libzip loaded the first time an archive is written or read, not when the
// program starts: libzip brings libcrypto, whose loading and relocation cost
// a noticeable part of the start-up of a program that may never touch an
// archive. Built only where the library's versioned name is known (see
// CMakeLists.txt); elsewhere the program links libzip directly.
#ifdef QUORVEL_LIBZIP_SONAME

#include <zip.h>

#include <QtGlobal>
#include <dlfcn.h>

namespace {

void *libzip_handle()
{
    // A function-local static: loaded once, safely from any thread.
    static void *const handle = [] {
        void *loaded = dlopen(QUORVEL_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!loaded)
            qFatal("Cannot load %s: %s", QUORVEL_LIBZIP_SONAME, dlerror());
        return loaded;
    }();
    return handle;
}

template <typename Function> Function libzip_function(const char *name)
{
    void *symbol = dlsym(libzip_handle(), name);
    if (!symbol)
        qFatal("%s has no %s", QUORVEL_LIBZIP_SONAME, name);
    return reinterpret_cast<Function>(symbol);
}

} // namespace

// Each entry point looks its function up once and calls it. The declarations
// of zip.h are in scope, so a signature that drifted would not compile.
#define QUORVEL_LIBZIP_CALL(name, ...)                                                                                 \
    static const auto function = libzip_function<decltype(&name)>(#name);                                            \
    return function(__VA_ARGS__)

extern "C" {

int zip_close(zip_t *archive) { QUORVEL_LIBZIP_CALL(zip_close, archive); }
void zip_discard(zip_t *archive) { QUORVEL_LIBZIP_CALL(zip_discard, archive); }
void zip_error_fini(zip_error_t *error) { QUORVEL_LIBZIP_CALL(zip_error_fini, error); }
void zip_error_init_with_code(zip_error_t *error, int code) { QUORVEL_LIBZIP_CALL(zip_error_init_with_code, error, code); }
const char *zip_error_strerror(zip_error_t *error) { QUORVEL_LIBZIP_CALL(zip_error_strerror, error); }
int zip_fclose(zip_file_t *file) { QUORVEL_LIBZIP_CALL(zip_fclose, file); }
zip_int64_t zip_file_add(zip_t *archive, const char *name, zip_source_t *source, zip_flags_t flags)
{
    QUORVEL_LIBZIP_CALL(zip_file_add, archive, name, source, flags);
}
zip_error_t *zip_file_get_error(zip_file_t *file) { QUORVEL_LIBZIP_CALL(zip_file_get_error, file); }
int zip_file_get_external_attributes(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t *opsys,
                                     zip_uint32_t *attributes)
{
    QUORVEL_LIBZIP_CALL(zip_file_get_external_attributes, archive, index, flags, opsys, attributes);
}
int zip_file_set_external_attributes(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t opsys,
                                     zip_uint32_t attributes)
{
    QUORVEL_LIBZIP_CALL(zip_file_set_external_attributes, archive, index, flags, opsys, attributes);
}
zip_file_t *zip_fopen_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags)
{
    QUORVEL_LIBZIP_CALL(zip_fopen_index, archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t *file, void *buffer, zip_uint64_t size) { QUORVEL_LIBZIP_CALL(zip_fread, file, buffer, size); }
const char *zip_get_name(zip_t *archive, zip_uint64_t index, zip_flags_t flags)
{
    QUORVEL_LIBZIP_CALL(zip_get_name, archive, index, flags);
}
zip_int64_t zip_get_num_entries(zip_t *archive, zip_flags_t flags) { QUORVEL_LIBZIP_CALL(zip_get_num_entries, archive, flags); }
zip_t *zip_open(const char *path, int flags, int *error) { QUORVEL_LIBZIP_CALL(zip_open, path, flags, error); }
int zip_set_file_compression(zip_t *archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level)
{
    QUORVEL_LIBZIP_CALL(zip_set_file_compression, archive, index, method, level);
}
zip_source_t *zip_source_buffer(zip_t *archive, const void *data, zip_uint64_t size, int free_data)
{
    QUORVEL_LIBZIP_CALL(zip_source_buffer, archive, data, size, free_data);
}
zip_source_t *zip_source_file(zip_t *archive, const char *path, zip_uint64_t start, zip_int64_t length)
{
    QUORVEL_LIBZIP_CALL(zip_source_file, archive, path, start, length);
}
void zip_source_free(zip_source_t *source) { QUORVEL_LIBZIP_CALL(zip_source_free, source); }
int zip_stat_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t *stat)
{
    QUORVEL_LIBZIP_CALL(zip_stat_index, archive, index, flags, stat);
}
void zip_stat_init(zip_stat_t *stat) { QUORVEL_LIBZIP_CALL(zip_stat_init, stat); }
const char *zip_strerror(zip_t *archive) { QUORVEL_LIBZIP_CALL(zip_strerror, archive); }

} // extern "C"

#endif // QUORVEL_LIBZIP_SONAME
