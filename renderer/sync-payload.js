/* sync-payload: being written. */
