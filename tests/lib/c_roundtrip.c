/* Built against the installed libnimbolt through pkg-config: codes every file
 * named on the command line into one archive in memory and one on disk,
 * reads both back entry by entry and compares names, lengths and data.
 *   c_roundtrip WORKDIR FILE... */
#include <nimbolt/nimbolt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Uses the library as a plain C client: one encoder codes each file once, and the entry goes to a
   memory archive and a disk archive, which are then read back and compared with the files. A
   buffer coded without a file, a damaged copy of the archive and a refused option are checked as
   well. Failed checks are counted here and the run goes on; the count decides the exit status. The
   memory writer has to live until the damaged copy is made, because the archive pointer refers to
   its contents. */
static int failures = 0;

/* The do-while makes the macro a single statement, which the unbraced if and else in the reading
   loop need. The condition is evaluated once, so it may hold the library call itself. The
   library's last error is printed even when a plain comparison failed, and then need not relate to
   it. */
#define CHECK(condition, what)                                                              \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            fprintf(stderr, "FAILED: %s (%s) at line %d\n", what, nimbolt_last_error(), __LINE__); \
            ++failures;                                                                     \
        }                                                                                   \
    } while (0)

/* The caller frees the result. If the file can't be opened, the result is NULL and *size is left
   alone, so callers set it to 0 first. */
static unsigned char* readWhole(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* At least one byte is requested, because malloc(0) may return NULL and an empty file would
       then look like one that can't be opened. */
    unsigned char* data = malloc(length > 0 ? (size_t)length : 1);
    *size = fread(data, 1, (size_t)length, file);
    fclose(file);
    return data;
}

/* The result points into path and is not to be freed: "a/b.txt" gives "b.txt", and a path without
   a slash is returned whole. */
static const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: c_roundtrip WORKDIR FILE...\n");
        return 2;
    }
    const char* work = argv[1];
    nimbolt_options options;
    /* Defaults come first, since they would overwrite the two settings below. The order keeps its
       default, which the entry check later expects to be 12. */
    nimbolt_default_options(&options);
    options.memory_mb = 96;
    options.workers = 4;
    nimbolt_encoder* encoder = NULL;
    CHECK(nimbolt_encoder_new(&options, &encoder) == NIMBOLT_OK, "encoder");

    nimbolt_writer* memory = NULL;
    CHECK(nimbolt_writer_open_memory(&memory) == NIMBOLT_OK, "memory writer");
    char archivePath[4096];
    snprintf(archivePath, sizeof archivePath, "%s/files.nbt", work);
    nimbolt_writer* disk = NULL;
    CHECK(nimbolt_writer_open_file(archivePath, &disk) == NIMBOLT_OK, "file writer");
    for (int i = 2; i < argc; ++i) {
        /* The file's entry, as the program codes it, goes to both archives. */
        nimbolt_bytes entry = {NULL, 0};
        CHECK(nimbolt_encode_file(encoder, argv[i], &entry) == NIMBOLT_OK, "encode file");
        CHECK(nimbolt_writer_add(memory, entry.data, entry.size) == NIMBOLT_OK, "add to memory");
        CHECK(nimbolt_writer_add(disk, entry.data, entry.size) == NIMBOLT_OK, "add to file");
        /* The entry is released in each round, so both writers must be done with its bytes once
           the add calls return. */
        nimbolt_free(&entry);
    }
    /* Data from memory: an entry of its own, read back below. */
    size_t firstSize = 0;
    unsigned char* first = readWhole(argv[2], &firstSize);
    nimbolt_bytes fromMemory = {NULL, 0};
    CHECK(nimbolt_encode_buffer(encoder, "from-memory", first, firstSize, 1700000000, &fromMemory) == NIMBOLT_OK,
          "encode buffer");
    nimbolt_reader* single = NULL;
    /* The coded entry is opened as an archive by itself, with no writer involved. */
    CHECK(nimbolt_reader_open_memory(fromMemory.data, fromMemory.size, &single) == NIMBOLT_OK, "single reader");
    nimbolt_entry_info one;
    CHECK(nimbolt_reader_next(single, &one) == NIMBOLT_OK, "single entry");
    /* The time went in as seconds and comes back as nanoseconds, hence the factor; the LL suffix
       keeps the product in 64 bits. */
    CHECK(strcmp(one.name, "from-memory") == 0 && one.length == firstSize &&
              one.mtime_ns == 1700000000LL * 1000000000LL,
          "single entry fields");
    const uint8_t* back = NULL;
    size_t backSize = 0;
    CHECK(nimbolt_reader_data(single, &back, &backSize) == NIMBOLT_OK && backSize == firstSize &&
              (firstSize == 0 || memcmp(back, first, firstSize) == 0),
          "single entry data");
    /* The reader goes before the bytes it was opened on, and both only after the comparison is
       finished. */
    nimbolt_reader_free(single);
    nimbolt_free(&fromMemory);
    free(first);
    /* The disk archive is closed before the second pass opens it by its path. */
    nimbolt_writer_free(disk);

    const uint8_t* archive = NULL;
    size_t archiveSize = 0;
    CHECK(nimbolt_writer_contents(memory, &archive, &archiveSize) == NIMBOLT_OK, "contents");
    /* Pass 0 reads the memory archive and pass 1 the disk archive, with the same expectations for
       both. */
    for (int pass = 0; pass < 2; ++pass) {
        nimbolt_reader* reader = NULL;
        if (pass == 0)
            CHECK(nimbolt_reader_open_memory(archive, archiveSize, &reader) == NIMBOLT_OK, "memory reader");
        else
            CHECK(nimbolt_reader_open_file(archivePath, &reader) == NIMBOLT_OK, "file reader");
        uint64_t packed = 0;
        for (int i = 2; i < argc; ++i) {
            nimbolt_entry_info info;
            CHECK(nimbolt_reader_next(reader, &info) == NIMBOLT_OK, "next entry");
            CHECK(strcmp(info.name, baseName(argv[i])) == 0, "entry name");
            CHECK(info.order == 12 && info.memory_mb == 96 && info.has_checksum, "entry fields");
            packed += info.packed_length;
            size_t size = 0;
            unsigned char* expected = readWhole(argv[i], &size);
            const uint8_t* data = NULL;
            size_t got = 0;
            CHECK(nimbolt_reader_data(reader, &data, &got) == NIMBOLT_OK, "data");
            CHECK(got == size && info.length == size && (size == 0 || memcmp(data, expected, size) == 0),
                  argv[i]);
            /* Extraction is tried on the first entry only, after its data was already fetched; the
               entries behind it must still follow in order. */
            if (i == 2) {
                char restored[4096];
                snprintf(restored, sizeof restored, "%s/restored", work);
                CHECK(nimbolt_reader_extract(reader, restored) == NIMBOLT_OK, "extract");
                size_t restoredSize = 0;
                unsigned char* back = readWhole(restored, &restoredSize);
                CHECK(back != NULL && restoredSize == size && (size == 0 || memcmp(back, expected, size) == 0),
                      "extracted file");
                free(back);
            }
            free(expected);
        }
        nimbolt_entry_info info;
        CHECK(nimbolt_reader_next(reader, &info) == NIMBOLT_END, "end of archive");
        /* The sum matches only if the archive is nothing but its entries, with no bytes before,
           between or after them. */
        if (pass == 0)
            CHECK(packed == archiveSize, "packed lengths add up to the archive");
        nimbolt_reader_free(reader);
    }

    /* Damage is an error with a message, never a crash. */
    unsigned char* damaged = malloc(archiveSize);
    memcpy(damaged, archive, archiveSize);
    /* The exclusive or with a nonzero value changes the byte whatever it was. */
    damaged[archiveSize / 2] ^= 0x55;
    nimbolt_reader* reader = NULL;
    CHECK(nimbolt_reader_open_memory(damaged, archiveSize, &reader) == NIMBOLT_OK, "damaged reader");
    int status = NIMBOLT_OK;
    nimbolt_entry_info info;
    /* Stepping alone must find the damage, since the data is never asked for. If it went
       unnoticed, the loop would stop at NIMBOLT_END and the check below would fail. */
    while ((status = nimbolt_reader_next(reader, &info)) == NIMBOLT_OK) {
    }
    CHECK(status == NIMBOLT_ERROR_DAMAGE && nimbolt_last_error()[0] != '\0', "damage reported");
    nimbolt_reader_free(reader);
    free(damaged);

    nimbolt_options bad;
    nimbolt_default_options(&bad);
    /* The other options keep their defaults, so the refusal can only come from the order. */
    bad.order = 1;
    nimbolt_encoder* refused = NULL;
    CHECK(nimbolt_encoder_new(&bad, &refused) == NIMBOLT_ERROR_USAGE && refused == NULL, "order 1 refused");

    nimbolt_writer_free(memory);
    nimbolt_encoder_free(encoder);
    if (failures == 0)
        printf("c_roundtrip: %d files, %zu archive bytes: OK\n", argc - 2, archiveSize);
    /* Returns 1 and not the count, because an exit status keeps only eight bits and 256 failures
       would read as success. */
    return failures == 0 ? 0 : 1;
}
