// The kernel port to the Cortex-M4F.
