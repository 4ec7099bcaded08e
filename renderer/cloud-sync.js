/* cloud-sync: being written. */
