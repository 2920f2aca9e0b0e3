# Chi-plot values of Old Faithful's eruption durations against the waiting
# time before them: every kept observation with its lambda and chi.
values <- .Call(brenzel:::C_chivals2, faithful$eruptions, faithful$waiting)
values <- as.data.frame(values)[c("index", "lambda", "chi")]
print(values, digits = 4, row.names = FALSE)
cat(sprintf(
  "faithful: %d of %d observations kept; median chi %.3f (positive: the two variables rise together)\n",
  nrow(values), nrow(faithful), stats::median(values$chi)))
