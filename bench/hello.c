/* The yardstick of the start-up benchmark: a dynamically linked C program
   that prints one line. */
#include <stdio.h>

int main(void)
{
    puts("hello");
    return 0;
}
