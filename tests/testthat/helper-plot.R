# Draws into a PNG file; returns what the drawing call returned, whether it
# was visible, and the size of the file written.
draw_to_png <- function(draw) {
  skip_if_not(capabilities("png"), "no PNG device")
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  grDevices::png(path, width = 480, height = 480)
  result <- tryCatch(withVisible(draw()), finally = grDevices::dev.off())
  c(result, size = file.size(path))
}

# Each drawing call writes a non-empty PNG and returns an object of `class`
# invisibly.
expect_draws_invisibly <- function(draws, class) {
  for (draw in draws) {
    drawn <- draw_to_png(draw)
    expect_false(drawn$visible)
    expect_s3_class(drawn$value, class)
    expect_gt(drawn$size, 0)
  }
}
