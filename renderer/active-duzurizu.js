/* active-duzurizu: being written. */
