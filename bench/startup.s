; The smallest game: it ends itself at the first message, so a run measures start-up alone.
        .stacksize 65536
        .heapsize  1048576
main:   halt
