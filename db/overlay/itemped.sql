-- The identifiers that group the lines of one sold kit.
CREATE SEQUENCE IF NOT EXISTS itemped_kit;
