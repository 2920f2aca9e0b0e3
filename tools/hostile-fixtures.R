# The data and objects the hostile cases start from (tools/hostile-cases.R),
# made once per child of the harness. Small, so that a child starts fast:
# 30 observations, a handful of replicates. An object a version of the
# package cannot make is left out, and the cases that need it are "not
# applicable" to that version.

set.seed(20261216)
x <- rnorm(30)
y <- x + rnorm(30)
z <- rnorm(30)
w <- rnorm(30)
X <- cbind(a = x, b = y, c = z)
dat <- data.frame(a = x, b = y, c = z, d = w)
dat_text <- data.frame(a = x, b = as.character(y), stringsAsFactors = FALSE)
ts_x <- sin(1:60)
ts_y <- cos(7 * (1:60))

made <- function(name, expr) {
  value <- tryCatch(suppressWarnings(suppressMessages(expr)),
                    error = function(e) NULL)
  if (!is.null(value)) assign(name, value, envir = parent.frame())
}
made("cp", chiplot(x, y))
made("kp", kplot(x, y))
made("kpe", kplot(x, y, envelope = TRUE, B = 19))
made("cm", chimult(X))
made("cpp", chipairs(dat[1:3]))
made("band", chiplot_band(30, B = 20))
made("sband", chiplot_band(30, B = 20, type = "simultaneous"))
made("ct", chiplot_test(x, y, B = 19))
made("mt", chimult_test(X, B = 19))
made("scp", summary(chiplot(x, y)))
made("scm", summary(chimult(X)))

# Damages a copy of an object: attributes and list elements set by name,
# NULL removing them.
damaged <- function(object, ..., attrs = list(), class = NULL) {
  elements <- list(...)
  for (name in names(elements)) {
    if (is.null(elements[[name]])) {
      object[name] <- NULL
    } else {
      object[[name]] <- elements[[name]]
    }
  }
  for (name in names(attrs)) attr(object, name) <- attrs[[name]]
  if (!is.null(class)) class(object) <- class
  object
}
# A data frame of the package's classes damaged in one column, without its
# own `[[<-` or `$<-` methods deciding what to keep.
with_column <- function(object, column, value) {
  cls <- class(object)
  object <- unclass(object)
  object[[column]] <- value
  class(object) <- cls
  object
}
