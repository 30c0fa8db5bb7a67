-- The cloud service's own database: the accounts of the installations, the
-- shared pool of (title, link) entries and the master spider list.
--
-- Load it into an empty database, e.g.
--   mariadb -u USER -p -e "CREATE DATABASE quillon_cloud CHARACTER SET utf8mb4"
--   mariadb -u USER -p quillon_cloud < schema/cloud.sql
--
-- Accounts are made with `cloud admin add-account`; nothing here holds a key.
--
-- Loading it again changes nothing, and brings a database of an earlier
-- version up to date.

SET NAMES utf8mb4;

-- One row per installation account. The columns are exactly those an
-- installation reads back, so "SELECT *" answers with nothing secret.
CREATE TABLE IF NOT EXISTS `user` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `cloud_get` BIGINT NOT NULL DEFAULT 0,
  `cloud_put` BIGINT NOT NULL DEFAULT 0,
  `cloud_putok` BIGINT NOT NULL DEFAULT 0,
  `level` INT NOT NULL DEFAULT 1,
  `do_get_work` TINYINT NOT NULL DEFAULT 1,
  `do_put_work` TINYINT NOT NULL DEFAULT 1,
  `now_get_nums` INT NOT NULL DEFAULT 0,
  `now_put_nums` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The account keys, kept apart from `user` and only as salted SHA-256
-- hashes (hex). A key reads "<user id>.<secret>"; the id picks the row, the
-- secret is checked against the hash.
CREATE TABLE IF NOT EXISTS `user_key` (
  `user_id` INT NOT NULL,
  `salt` CHAR(32) NOT NULL,
  `hash` CHAR(64) NOT NULL,
  PRIMARY KEY (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;

-- An account switched off (`cloud admin disable`) keeps its row, its key and
-- its entries, but every request of it is refused.
ALTER TABLE `user_key` ADD COLUMN IF NOT EXISTS `disabled` TINYINT NOT NULL DEFAULT 0;

-- The shared pool. Title and link have the lengths of an installation's
-- local `sea`, so a fetched entry always fits there.
CREATE TABLE IF NOT EXISTS `sea` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `from_mac` VARCHAR(32) NOT NULL,
  `title` VARCHAR(512) NULL,
  `url` VARCHAR(1024) NULL,
  `done` TINYINT NOT NULL DEFAULT 0,
  `level` INT NOT NULL DEFAULT 0,
  -- The account that took the entry (NULL while free): the same account
  -- taking it again is answered again instead of refused.
  `taken_by` INT NULL,
  PRIMARY KEY (`id`),
  -- The random pick: free entries in id order, so a bound and the first free
  -- entry at a point are each one index seek; and the free entries of each
  -- account, for its fallback.
  KEY `free_id` (`done`, `id`),
  KEY `free` (`done`, `from_mac`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

ALTER TABLE `sea` ADD COLUMN IF NOT EXISTS `taken_by` INT NULL AFTER `level`;
ALTER TABLE `sea` ADD INDEX IF NOT EXISTS `free_id` (`done`, `id`);

-- The master spider list; installations copy it by `tag`.
CREATE TABLE IF NOT EXISTS `spiders` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `tag` VARCHAR(255) NULL,
  `url` VARCHAR(1024) NULL,
  `page_type` VARCHAR(16) NULL,
  `max_page` INT NULL,
  `w_char` VARCHAR(64) NULL,
  `p_char` VARCHAR(64) NULL,
  `reg_title` TEXT NULL,
  `reg_about` TEXT NULL,
  PRIMARY KEY (`id`),
  KEY `tag` (`tag`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
