// Run back-end registry (being written).
