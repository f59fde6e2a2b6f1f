/*
 * The resource-monitoring client library of the cluster infrastructure.
 * The monitor daemon links it and calls none of it, so it stays empty.
 */
