library(testthat)
library(brenzel)

test_check("brenzel")
