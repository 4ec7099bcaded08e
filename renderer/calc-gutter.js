/* calc-gutter: being written. */
