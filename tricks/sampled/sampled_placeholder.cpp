// Placeholder translation unit; replaced by the sampled-data trick sources.
