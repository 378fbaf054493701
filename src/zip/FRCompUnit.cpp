// The writer comes with the zip issue.
