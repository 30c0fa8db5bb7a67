-- The site database: every table the kernel and the manager share, and the
-- two rows that must exist before either program runs.
--
-- Load it into an empty database, e.g.
--   mariadb -u USER -p -e "CREATE DATABASE quillon CHARACTER SET utf8mb4"
--   mariadb -u USER -p quillon < schema/site.sql
--
-- Every table has an auto-increment `id`. Integers the kernel reads may be
-- NULL (read as 0 or the column's fallback). Texts are utf8mb4.

SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS `config` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `init` TINYINT NULL,
  `write_pinlv` INT NULL,
  `title_num` INT NULL,
  `haveteam` TINYINT NULL,
  `bigteamid` INT NULL,
  `ZZ_pinlv` INT NULL,
  `DifferentTeam` TINYINT NULL,
  `Seomidu` INT NULL,
  `minjuzi` INT NULL,
  `maxjuzi` INT NULL,
  `del_en` TINYINT NULL,
  `info` BIGINT NULL,
  -- The cloud service: host, host:port or an http(s):// address, and this
  -- installation's account key.
  `cloud_host` VARCHAR(255) NULL,
  `cloud_key` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- The cap of the kernel's console file under the manager, in MiB (NULL: 64);
-- set in the control centre, read when the manager starts the kernel.
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `console_log_max` INT NULL;

CREATE TABLE IF NOT EXISTS `domains` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `domain` VARCHAR(255) NULL,
  `team` INT NULL,
  `index_tem` VARCHAR(255) NULL,
  `list_tem` VARCHAR(255) NULL,
  `content_tem` VARCHAR(255) NULL,
  `url` VARCHAR(512) NULL,
  `index_list_model` INT NULL,
  `title` VARCHAR(512) NULL,
  `footer` MEDIUMTEXT NULL,
  `work` VARCHAR(16) NULL,
  `title_num` INT NULL,
  PRIMARY KEY (`id`),
  KEY `work` (`work`),
  KEY `team` (`team`),
  KEY `domain` (`domain`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `templates` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `index_tem` VARCHAR(255) NULL,
  `list_tem` VARCHAR(255) NULL,
  `content_tem` VARCHAR(255) NULL,
  `index_list_model` INT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Keywords compare exactly (binary collation): "Apple" and "apple" are two
-- keywords, as are full-width and half-width forms.
CREATE TABLE IF NOT EXISTS `words` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `word` VARCHAR(255) COLLATE utf8mb4_bin NULL,
  `num` INT NOT NULL DEFAULT 0,
  -- The keyword's length in characters. New categories take the least-used
  -- keywords, shorter ones first among equal counters; with this column the
  -- `num_len` index hands them over in that order instead of sorting the
  -- whole keyword list.
  `word_len` INT AS (CHAR_LENGTH(`word`)) VIRTUAL,
  PRIMARY KEY (`id`),
  KEY `word` (`word`),
  KEY `num` (`num`),
  KEY `num_len` (`num`, `word_len`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sorts` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `word_id` INT NULL,
  `domain_id` INT NULL,
  `word` VARCHAR(255) NULL,
  PRIMARY KEY (`id`),
  KEY `domain_id` (`domain_id`, `id`),
  KEY `word_domain` (`word_id`, `domain_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `article` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `date` DATE NULL,
  `word_id` INT NULL,
  `domain_id` INT NULL,
  `is_reprint` TINYINT NULL,
  `title` VARCHAR(512) NULL,
  `txt` MEDIUMTEXT NULL,
  `reprint_url` VARCHAR(1024) NULL,
  PRIMARY KEY (`id`),
  -- The newest articles of a domain, and of one of its categories, are read
  -- straight off these indexes without sorting.
  KEY `domain_id` (`domain_id`, `id`),
  KEY `domain_word` (`domain_id`, `word_id`, `id`),
  KEY `domain_reprint` (`domain_id`, `is_reprint`, `id`),
  -- The same two orders with the date and title: the article links of the
  -- pages (newest of a domain, newest and pages of a category) are read from
  -- these alone, without visiting the rows, whose bodies make them large.
  KEY `domain_list` (`domain_id`, `id`, `date`, `title`),
  KEY `domain_word_list` (`domain_id`, `word_id`, `id`, `date`, `title`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A title is stored once: the unique key makes the spiders' existence test
-- and insert one atomic step, even with many spider tasks at once.
CREATE TABLE IF NOT EXISTS `titles` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `title` VARCHAR(500) COLLATE utf8mb4_bin NULL,
  `num` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `title` (`title`),
  KEY `num` (`num`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `juzidb` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `juzi` TEXT NULL,
  `tag` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `txts` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `txt` LONGTEXT NULL,
  `tag` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sea` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `title` VARCHAR(512) NULL,
  `url` VARCHAR(1024) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `spiders` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `tag` VARCHAR(255) NULL,
  `url` VARCHAR(1024) NULL,
  `word` TEXT NULL,
  `page_type` VARCHAR(16) NULL,
  `max_page` INT NULL,
  `w_char` VARCHAR(64) NULL,
  `p_char` VARCHAR(64) NULL,
  `reg_title` TEXT NULL,
  `reg_about` TEXT NULL,
  PRIMARY KEY (`id`),
  KEY `tag` (`tag`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `ad` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `bannerad` MEDIUMTEXT NULL,
  `rightad` MEDIUMTEXT NULL,
  `contentad` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `footers` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `footercode` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- First rows. A fresh installation runs its first-run work at the kernel's
-- first start; the other settings take their fallbacks until the operator
-- sets them in the manager.
INSERT INTO `config` (`id`, `init`, `write_pinlv`, `title_num`, `haveteam`, `bigteamid`,
                      `ZZ_pinlv`, `DifferentTeam`, `Seomidu`, `minjuzi`, `maxjuzi`, `del_en`, `info`)
  SELECT 1, 0, 60, 10, 0, 1, 3, 0, 5, 15, 40, 0, 0 FROM DUAL
  WHERE NOT EXISTS (SELECT 1 FROM `config` WHERE `id` = 1);
INSERT INTO `footers` (`id`, `footercode`)
  SELECT 1, '' FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM `footers` WHERE `id` = 1);
