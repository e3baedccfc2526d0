/* The bare process for the start-up benchmarks: a C program that does nothing, so that the cost
   of starting any process on this machine is measured beside the host's start. */
int main(void) { return 0; }
