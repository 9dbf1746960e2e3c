/* The peer of a whole-process read: reads an XML property list and parses it
 * with libplist's plist_from_xml, once, then exits without freeing, as a
 * program that reads one file does. Prints the parse's own time in
 * milliseconds, so that the process's start-up and read can be told apart.
 *   libplist-parse FILE */
#include <plist/plist.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 2;
    }
    const long size = ftell(file);
    char *text = size >= 0 ? malloc((size_t) size + 1) : NULL;
    if (text == NULL || fseek(file, 0, SEEK_SET) != 0 || fread(text, 1, (size_t) size, file) != (size_t) size) {
        perror(argv[1]);
        return 2;
    }
    fclose(file);
    plist_t tree = NULL;
    const double start = seconds();
    plist_from_xml(text, (uint32_t) size, &tree);
    const double parsed = seconds();
    if (tree == NULL) {
        fprintf(stderr, "%s: not a property list libplist reads\n", argv[1]);
        return 1;
    }
    printf("%.3f\n", (parsed - start) * 1e3);
    return 0;
}
