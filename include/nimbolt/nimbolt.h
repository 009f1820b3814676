/* libnimbolt: NIMBOLT archive entries from C (and anything that calls C).
 *
 * An archive is a plain sequence of entries; each entry holds one file's data,
 * name and stamps, coded by an order-N PPM model after an optional trick.
 * The library codes entries, writes them to an archive file or a memory
 * buffer, and reads archives entry by entry.
 *
 * Every function returns NIMBOLT_OK (0) or an error code; the message of the
 * last error on the calling thread is nimbolt_last_error(). No C++ exception
 * crosses this interface. Distinct handles may be used on distinct threads at
 * the same time; one handle is used by one thread at a time.
 */
#ifndef NIMBOLT_NIMBOLT_H
#define NIMBOLT_NIMBOLT_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NIMBOLT_API __attribute__((visibility("default")))
#else
#define NIMBOLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define NIMBOLT_VERSION "0.5"

/* Error codes. */
enum nimbolt_status {
    NIMBOLT_OK = 0,
    NIMBOLT_END = 1,           /* nimbolt_reader_next: no entry left */
    NIMBOLT_ERROR_DAMAGE = 2,  /* the archive is damaged or is not an archive */
    NIMBOLT_ERROR_IO = 3,      /* a file could not be read or written */
    NIMBOLT_ERROR_USAGE = 4,   /* an argument is out of range or a call came out of turn */
    NIMBOLT_ERROR_MEMORY = 5,  /* memory could not be had */
    NIMBOLT_ERROR_INTERNAL = 6
};

/* The message of the last failed call on this thread ("" when none). */
NIMBOLT_API const char* nimbolt_last_error(void);

/* How entries are coded; nimbolt_default_options gives what the program
 * uses without switches. */
typedef struct nimbolt_options {
    const char* trick;  /* trick text as for -t ("2", "1(6)", "4(1)"); NULL or "" for none; "auto" as -a */
    int order;          /* model order, 2..128 (default 12) */
    int memory_mb;      /* model memory in MB, 48..24576, rounded down to a multiple of 48 (default 3072) */
    int trailer;        /* nonzero (default): checksum, Unix mode, exact time after the trick bytes; 0 as -p */
    int workers;        /* threads for the streams and -a candidates of one entry; 0: one per processor */
} nimbolt_options;

NIMBOLT_API void nimbolt_default_options(nimbolt_options* options);

/* Bytes the library allocated; free them with nimbolt_free. */
typedef struct nimbolt_bytes {
    uint8_t* data;
    size_t size;
} nimbolt_bytes;

NIMBOLT_API void nimbolt_free(nimbolt_bytes* bytes);

/* ---- coding entries ---------------------------------------------------- */

typedef struct nimbolt_encoder nimbolt_encoder;

NIMBOLT_API int nimbolt_encoder_new(const nimbolt_options* options, nimbolt_encoder** encoder);
NIMBOLT_API void nimbolt_encoder_free(nimbolt_encoder* encoder);

/* One entry (its magic first) holding `size` bytes of `data` under the name
 * `name` (a file name without folder), with the modification time `mtime`
 * (seconds since 1970, UTC) and no Unix mode. Archives of several entries are
 * the entries one after the other. */
NIMBOLT_API int nimbolt_encode_buffer(nimbolt_encoder* encoder, const char* name, const void* data, size_t size, int64_t mtime,
                          nimbolt_bytes* entry);

/* One entry of the file at `path`, exactly as "nimbolt e" codes it: the last
 * component of the path as its name, its time, attributes and Unix mode. */
NIMBOLT_API int nimbolt_encode_file(nimbolt_encoder* encoder, const char* path, nimbolt_bytes* entry);

/* Pieces: a file cut into pieces of `piece_bytes` (0: the largest, 2047 MB),
 * each an entry of its own, as "nimbolt e -sN" cuts it (N MB = N * 1048576
 * bytes). nimbolt_piece_count says how many entries the file makes (1 when it
 * fits into one piece: an ordinary entry); nimbolt_encode_file_piece codes
 * piece `index` (1 for the first) on its own, byte for byte the entry the
 * program writes for it, so the pieces can be coded apart and joined in order. */
NIMBOLT_API int nimbolt_piece_count(const char* path, uint64_t piece_bytes, uint32_t* count);
NIMBOLT_API int nimbolt_encode_file_piece(nimbolt_encoder* encoder, const char* path, uint64_t piece_bytes,
                                          uint32_t index, nimbolt_bytes* entry);

/* ---- writing archives --------------------------------------------------- */

typedef struct nimbolt_writer nimbolt_writer;

/* An archive file: entries are appended (the file is created when missing; an
 * existing file must be an archive). Each append is all or nothing. */
NIMBOLT_API int nimbolt_writer_open_file(const char* path, nimbolt_writer** writer);
/* An archive in memory, read with nimbolt_writer_contents. */
NIMBOLT_API int nimbolt_writer_open_memory(nimbolt_writer** writer);
NIMBOLT_API int nimbolt_writer_add(nimbolt_writer* writer, const void* entry, size_t size);
/* Codes the file at `path` with `encoder` and appends its entry. */
NIMBOLT_API int nimbolt_writer_add_file(nimbolt_writer* writer, nimbolt_encoder* encoder, const char* path);
/* A memory writer's archive so far; valid until the next call on the writer. */
NIMBOLT_API int nimbolt_writer_contents(nimbolt_writer* writer, const uint8_t** data, size_t* size);
NIMBOLT_API void nimbolt_writer_free(nimbolt_writer* writer);

/* ---- reading archives --------------------------------------------------- */

typedef struct nimbolt_reader nimbolt_reader;

/* What one entry holds; the strings stay valid until the next call on the reader. */
typedef struct nimbolt_entry_info {
    const char* name;         /* the stored name */
    const char* folder;       /* the folder stored with -r ("" for none) */
    uint64_t length;          /* the data's length */
    uint64_t packed_length;   /* the entry's bytes in the archive, its magic included */
    uint64_t offset;          /* where the entry's magic starts in the archive */
    int order;                /* model order of the entry */
    int memory_mb;            /* model memory of the entry */
    int trick;                /* the trick number (0..5) */
    int has_checksum;         /* the trailer carries a CRC-32 of the data, and it matched */
    uint32_t checksum;
    int has_mode;             /* the trailer carries a Unix mode */
    uint32_t mode;
    int64_t mtime_ns;         /* modification time, nanoseconds since 1970 (to 2 s when the trailer has none) */
    uint32_t attributes;      /* the attribute bits of the entry header */
} nimbolt_entry_info;

NIMBOLT_API int nimbolt_reader_open_file(const char* path, nimbolt_reader** reader);
/* Reads an archive held in memory; `data` must stay valid while the reader is used. */
NIMBOLT_API int nimbolt_reader_open_memory(const void* data, size_t size, nimbolt_reader** reader);
/* Decodes the next entry and describes it; NIMBOLT_END after the last. A
 * damaged entry (also a checksum that does not match) is NIMBOLT_ERROR_DAMAGE,
 * and the reader cannot go on after it. */
NIMBOLT_API int nimbolt_reader_next(nimbolt_reader* reader, nimbolt_entry_info* info);
/* The data of the entry nimbolt_reader_next decoded last; valid until the next call on the reader. */
NIMBOLT_API int nimbolt_reader_data(nimbolt_reader* reader, const uint8_t** data, size_t* size);
/* What an entry restores as. Links and folders are entries of their own
 * (stored by "nimbolt e -r"): nimbolt d makes the link or the folder, while
 * their data, read as a file's, would be an empty file or the link's text. */
enum nimbolt_entry_kind {
    NIMBOLT_KIND_FILE = 0,
    NIMBOLT_KIND_HARD_LINK = 1,      /* another name of the file an earlier entry of the archive holds */
    NIMBOLT_KIND_SYMBOLIC_LINK = 2,  /* a symbolic link; its data are the link's text */
    NIMBOLT_KIND_FOLDER = 3          /* a folder that held nothing else that was stored */
};
/* The kind of the entry nimbolt_reader_next decoded last and, for a link,
 * its target: the stored path (folder, '/', name) of the earlier entry for a
 * hard link, the link's text for a symbolic link; NULL for the other kinds
 * (`target` may be NULL). The text stays valid until the next call on the reader. */
NIMBOLT_API int nimbolt_reader_kind(nimbolt_reader* reader, int* kind, const char** target);
/* Writes that data to the file `path` (replaced atomically when it exists),
 * with the entry's time and, when stored, its Unix mode. A link or folder
 * entry is refused (NIMBOLT_ERROR_USAGE, nothing written): it is no file's
 * data; nimbolt d restores it. */
NIMBOLT_API int nimbolt_reader_extract(nimbolt_reader* reader, const char* path);
NIMBOLT_API void nimbolt_reader_free(nimbolt_reader* reader);

#ifdef __cplusplus
}
#endif

#endif
