// The floor of looking at the Commons families: lists each directory given
// once with readdir, on one thread, and prints the number of entries.
// Usage: list_floor dir...
#include <dirent.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    long entries = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (dir == NULL) continue;
        struct dirent* entry;
        while ((entry = readdir(dir)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            ++entries;
        }
        closedir(dir);
    }
    printf("%ld\n", entries);
    return 0;
}
