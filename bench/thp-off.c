/* Runs a program with transparent huge pages turned off for it, as on a
 * machine set to "never":  thp-off PROGRAM [ARGUMENT...]
 * The setting is inherited across exec, so the program itself is unchanged. */
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        perror("thp-off: prctl");
        return 2;
    }
    execvp(argv[1], argv + 1);
    perror("thp-off: exec");
    return 127;
}
