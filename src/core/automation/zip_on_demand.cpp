// libzip, loaded the first time an archive is opened or made rather than
// with the program. libzip brings libcrypto with it (for encrypted archives,
// which this program never makes nor opens), and loading and relocating the
// two took about a tenth of the window's start-up; most sessions never touch
// an archive.
//
// The functions below carry libzip's own names and signatures (checked
// against <zip.h>), so the archive code calls them as it would call libzip;
// each forwards to the library's function, found once. Built where the build
// knows libzip's file name (QUORVEL_LIBZIP_SONAME); elsewhere libzip is
// linked as usual.

#ifdef QUORVEL_LIBZIP_SONAME

#include <zip.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One list of names drives both the table of function pointers and the lookups that fill it, so
// the two cannot drift apart. The first wrapper called triggers the load, and the outcome, success
// or failure, is kept in a static that later calls read. Wrappers that can run before an archive
// exists test available() and build a plain result by hand when the library is missing. Those that
// need a handle go through loaded(), which ends the process instead of calling a null pointer. A
// new wrapper needs its name in this list too, or its member does not exist.
#define QUORVEL_ZIP_FUNCTIONS(X)                                                                                       \
    X(zip_close)                                                                                                       \
    X(zip_discard)                                                                                                     \
    X(zip_error_fini)                                                                                                  \
    X(zip_error_init)                                                                                                  \
    X(zip_error_init_with_code)                                                                                        \
    X(zip_error_set)                                                                                                   \
    X(zip_error_strerror)                                                                                              \
    X(zip_error_to_data)                                                                                               \
    X(zip_fclose)                                                                                                      \
    X(zip_file_add)                                                                                                    \
    X(zip_file_get_error)                                                                                              \
    X(zip_file_get_external_attributes)                                                                                \
    X(zip_file_set_external_attributes)                                                                                \
    X(zip_fopen_index)                                                                                                 \
    X(zip_fread)                                                                                                       \
    X(zip_get_name)                                                                                                    \
    X(zip_get_num_entries)                                                                                             \
    X(zip_open)                                                                                                        \
    X(zip_set_file_compression)                                                                                        \
    X(zip_source_buffer)                                                                                               \
    X(zip_source_free)                                                                                                 \
    X(zip_source_function_create)                                                                                      \
    X(zip_stat_index)                                                                                                  \
    X(zip_stat_init)                                                                                                   \
    X(zip_strerror)

// Every function, or why the library could not be had.
struct ZipLibrary {
// Expands to, for instance, `decltype(&::zip_close) zip_close = nullptr;`. The type comes from the
// header's declaration, so pointer and prototype always agree, and the leading `::` picks the
// global function over the member of the same name.
#define QUORVEL_ZIP_POINTER(name) decltype(&::name) name = nullptr;
    QUORVEL_ZIP_FUNCTIONS(QUORVEL_ZIP_POINTER)
#undef QUORVEL_ZIP_POINTER
    char problem[512] = {};
};

// Stops at the first failure, so a returned table may be partly filled: problem has to be checked
// before any pointer is used.
ZipLibrary load()
{
    ZipLibrary library;
    // RTLD_NOW resolves the library's own undefined functions here, so a broken dependency is
    // reported as a load failure and not in the middle of an archive. RTLD_LOCAL keeps its symbols
    // from serving objects loaded later.
    void *handle = ::dlopen(QUORVEL_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The text is copied because dlerror's storage may be reused by later calls; snprintf cuts
        // it to 511 characters and a terminator.
        std::snprintf(library.problem, sizeof library.problem, "%s", ::dlerror());
        return library;
    }
// Looking up through the handle searches libzip and its dependencies, not the program, so it finds
// the library's function and not the wrapper of the same name below. The `return` leaves load()
// itself: a missing zip_fread ends the search with "... has no zip_fread".
#define QUORVEL_ZIP_FIND(name)                                                                                         \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                        \
    if (!library.name) {                                                                                               \
        std::snprintf(library.problem, sizeof library.problem, "%s has no %s", QUORVEL_LIBZIP_SONAME, #name);          \
        return library;                                                                                                \
    }
    QUORVEL_ZIP_FUNCTIONS(QUORVEL_ZIP_FIND)
#undef QUORVEL_ZIP_FIND
    return library; // the handle stays open for the rest of the process
}

const ZipLibrary &library()
{
    // Initialisation of a local static runs once even when several threads arrive together; the
    // others wait for it. A failed load is kept as well, so it is not tried again in this process.
    static const ZipLibrary loaded = load();
    return loaded;
}

// An empty problem is the sign of success: load() writes it on its failure paths and nowhere else.
bool available() { return library().problem[0] == '\0'; }

// Only reached with an archive or file that the library itself handed out,
// so with the library loaded.
const ZipLibrary &loaded()
{
    const ZipLibrary &zip = library();
    if (zip.problem[0] != '\0') {
        std::fprintf(stderr, "libzip is not loaded: %s\n", zip.problem);
        std::abort();
    }
    return zip;
}

} // namespace

extern "C" {

// The ways in: without the library they fail as libzip's own calls fail, and
// the error texts below say why.
zip_t *zip_open(const char *path, int flags, int *error)
{
    if (!available()) {
        // The caller may pass null when it does not want the code.
        if (error)
            *error = ZIP_ER_INTERNAL;
        return nullptr;
    }
    return library().zip_open(path, flags, error);
}

// On the failure path the callback is never called with state, not even to free it, so state
// remains the caller's to release.
zip_source_t *zip_source_function_create(zip_source_callback callback, void *state, zip_error_t *error)
{
    if (!available()) {
        // This is the wrapper below, which takes its own fallback branch here and accepts a null
        // error.
        zip_error_set(error, ZIP_ER_INTERNAL, 0);
        return nullptr;
    }
    return library().zip_source_function_create(callback, state, error);
}

// Zero bytes mean no error code and no text pointer, a state that zip_error_fini can leave alone
// when the library is absent.
void zip_error_init(zip_error_t *error)
{
    if (available())
        library().zip_error_init(error);
    else
        std::memset(error, 0, sizeof *error);
}

void zip_error_init_with_code(zip_error_t *error, int code)
{
    if (available()) {
        library().zip_error_init_with_code(error, code);
    } else {
        // Cleared first because only zip_err is assigned next; the system code and the text
        // pointer would otherwise hold whatever was in memory.
        std::memset(error, 0, sizeof *error);
        error->zip_err = code;
    }
}

// The fallback changes the two codes and leaves the rest of the struct as it was, so the struct
// must already have been initialised.
void zip_error_set(zip_error_t *error, int code, int system_code)
{
    if (available()) {
        library().zip_error_set(error, code, system_code);
    } else if (error) {
        error->zip_err = code;
        error->sys_err = system_code;
    }
}

// An error filled in by the fallbacks owns no allocated text, so without the library there is
// nothing to free.
void zip_error_fini(zip_error_t *error)
{
    if (available())
        library().zip_error_fini(error);
}

// Without the library the code inside error is ignored and the load failure is returned, since
// that is the cause of whatever failed. The text lives in the static table and stays valid until
// the process ends.
const char *zip_error_strerror(zip_error_t *error)
{
    return available() ? library().zip_error_strerror(error) : library().problem;
}

// The rest take what the library handed out.
int zip_close(zip_t *archive) { return loaded().zip_close(archive); }
// A failed zip_close leaves the archive allocated; this call then releases it and drops the
// unsaved changes.
void zip_discard(zip_t *archive) { loaded().zip_discard(archive); }
zip_int64_t zip_error_to_data(const zip_error_t *error, void *data, zip_uint64_t length)
{
    return loaded().zip_error_to_data(error, data, length);
}
int zip_fclose(zip_file_t *file) { return loaded().zip_fclose(file); }
// On success the archive takes over source. On a negative result the caller still owns it and has
// to pass it to zip_source_free.
zip_int64_t zip_file_add(zip_t *archive, const char *name, zip_source_t *source, zip_flags_t flags)
{
    return loaded().zip_file_add(archive, name, source, flags);
}
// The error belongs to file: read it before zip_fclose.
zip_error_t *zip_file_get_error(zip_file_t *file) { return loaded().zip_file_get_error(file); }
int zip_file_get_external_attributes(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t *opsys,
                                     zip_uint32_t *attributes)
{
    return loaded().zip_file_get_external_attributes(archive, index, flags, opsys, attributes);
}
int zip_file_set_external_attributes(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t opsys,
                                     zip_uint32_t attributes)
{
    return loaded().zip_file_set_external_attributes(archive, index, flags, opsys, attributes);
}
zip_file_t *zip_fopen_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags)
{
    return loaded().zip_fopen_index(archive, index, flags);
}
// The result is signed: negative is a failure and 0 the end of the entry, so test it before
// turning it into an unsigned size.
zip_int64_t zip_fread(zip_file_t *file, void *buffer, zip_uint64_t length)
{
    return loaded().zip_fread(file, buffer, length);
}
// The name is owned by the archive and must be copied if it has to outlive it.
const char *zip_get_name(zip_t *archive, zip_uint64_t index, zip_flags_t flags)
{
    return loaded().zip_get_name(archive, index, flags);
}
zip_int64_t zip_get_num_entries(zip_t *archive, zip_flags_t flags) { return loaded().zip_get_num_entries(archive, flags); }
int zip_set_file_compression(zip_t *archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level)
{
    return loaded().zip_set_file_compression(archive, index, method, level);
}
// The bytes are read when the archive is closed, not here. With free_when_done 0 the buffer must
// therefore live until zip_close returns; otherwise it is released with free() and must come from
// malloc.
zip_source_t *zip_source_buffer(zip_t *archive, const void *data, zip_uint64_t length, int free_when_done)
{
    return loaded().zip_source_buffer(archive, data, length, free_when_done);
}
void zip_source_free(zip_source_t *source)
{
    // Null never reaches loaded(), so clean-up after a failed zip_source_function_create works
    // without the library instead of aborting.
    if (source)
        loaded().zip_source_free(source);
}
int zip_stat_index(zip_t *archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t *stat)
{
    return loaded().zip_stat_index(archive, index, flags, stat);
}
// In the zeroed fallback the `valid` mask is 0, which marks none of the fields as filled in.
void zip_stat_init(zip_stat_t *stat)
{
    if (available())
        library().zip_stat_init(stat);
    else
        std::memset(stat, 0, sizeof *stat);
}
// The text belongs to the archive, so take it before zip_close or zip_discard frees that.
const char *zip_strerror(zip_t *archive) { return loaded().zip_strerror(archive); }

} // extern "C"

#endif // QUORVEL_LIBZIP_SONAME
