// The image's executable: its code is in the start-up library and what the vector table
// and main reach.
