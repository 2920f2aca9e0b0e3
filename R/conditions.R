# Every condition the package raises goes through the helpers here, so that
# its wording and its classes stay one: errors inherit from "brenzel_error",
# warnings from "brenzel_warning" and messages from "brenzel_message", each
# with a subclass where a caller may want to catch one kind, as
#   tryCatch(chiplot(x, y), brenzel_error_input = function(e) ...)
# `call` is the call the user made ("chiplot(x, y)", not a helper's), so
# that "Error in chiplot(x, y) :" points at their own line.

brenzel_condition <- function(message, call, classes, base) {
  structure(class = unique(c(classes, paste0("brenzel_", base), base,
                             "condition")),
            list(message = message, call = call))
}

# The subclasses in use, by what a caller would catch:
#   brenzel_error_input    an argument that is not what the function takes
#   brenzel_error_damaged  an object of the package's classes no longer as
#                          its constructor made it
#   brenzel_error_data     data that leave nothing to compute on (fewer than
#                          two complete pairs, no column left)
#   brenzel_error_memory   data too large for the memory R may use
#   brenzel_worker_error   a worker of the future plan that stopped
#   brenzel_error_parallel an error of the future plan rather than of a
#                          replicate, with a subclass per cause (see
#                          R/scheduler.R)
abort_brenzel <- function(message, call = NULL, class = "brenzel_error_input",
                          parent = NULL) {
  condition <- brenzel_condition(message, call, class, "error")
  if (!is.null(parent)) condition$parent <- parent
  stop(condition)
}

#   brenzel_warning_ties      ties broken at random or a statistic made for
#                             continuous data given tied data
#   brenzel_warning_center    columns on one side of the centre
#   brenzel_warning_constant  constant or empty columns
#   brenzel_warning_band      a band that does not serve every pair
#   brenzel_warning_nothing   a statistic with no point to average
warn_brenzel <- function(message, call = NULL, class = NULL) {
  warning(brenzel_condition(message, call, class, "warning"))
}

inform_brenzel <- function(message, class = NULL) {
  message(brenzel_condition(paste0(message, "\n"), NULL, class, "message"))
}
